// handles.h: the engine's objects, declared, and their shared-ownership handles. Flows, steps,
// nodes, tasks and task runs are held by shared_ptr: a pointer looked up under a lock stays
// valid after the lock is released, and a running thread keeps alive what it runs
// (docs/locks.md).
#pragma once

#include <memory>

struct IFlow;
class CFlow;
struct TStep;
struct TaskRun;
class CTask;
class CNode;
class CWork;
class IEngine;

using FlowPtr = std::shared_ptr<CFlow>;
using StepPtr = std::shared_ptr<TStep>;
using NodePtr = std::shared_ptr<CNode>;
using TaskPtr = std::shared_ptr<CTask>;
using TaskRunPtr = std::shared_ptr<TaskRun>;
// Flows and tasks hold the engine they were made on: a flow's last reference may go on a task
// thread after the work manager has gone, and its destructor still unregisters its steps and
// nodes from that engine.
using EnginePtr = std::shared_ptr<IEngine>;
