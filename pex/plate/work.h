// work.h: a work plate (pallet): a grid of work positions visited in order. Every plate reports
// itself disabled, so work nodes and the script functions see what they see for a disabled
// plate.
#pragma once

#include <cstdint>

#include "oskit.h"
#include "pex.h"

class CWork {
 public:
  CWork();                                  // zero record (id 0, disabled), plate lock made
  virtual ~CWork();                         // the plate's only virtual operation
  CWork(const CWork&) = delete;
  CWork& operator=(const CWork&) = delete;

  int32_t SetMatrix(const TMatrix* m);      // apply settings: 0, -1000, -986
  int32_t GetMatrix(TMatrix* out);          // copy of the applied record; -1000 for NULL
  int32_t IsEnable();                       // the record's bEnable
  int32_t GetId();                          // the record's id
  int32_t IsSavePos();                      // the record's bSavePos
  const char* GetName();                    // the record's name
  bool IsStarted();                         // a node is current (false while disabled)
  int32_t ToNext();                         // advance; -984 while disabled
  int32_t SetCurNode(int32_t index);        // select a node; -984 while disabled
  int32_t GetCurIndex();                    // current node, 0 when none
  int32_t GetCurPos(double* x, double* y);  // current position; -1000 when none
  int32_t LoadPos();                        // restore the saved current node
  int32_t SavePos();                        // store the current node

  CLock lock;                               // plate lock (innermost; never takes E)
  TMatrix record;                           // the applied settings
};
