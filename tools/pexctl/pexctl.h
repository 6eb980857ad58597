// pexctl: the remote client program of pex, as a function the program and the tests run.
//
//   pexctl [--connect ADDR] [--keys DIR] [--timeout MS] call NAME [ARG...]
//   pexctl [options] status
//   pexctl [options] watch
//   pexctl keygen DIR [NAME]
//
// call: the arguments are typed by the function's request items (wiretable.h): numbers (C
// locale; integers also in 0x hex), texts, and records given as field=value pairs. An argument
// item=value fills the item or record field of that name; any other argument fills the next
// item not yet filled. Every item that is not a record must be given; record fields not given
// are 0 or empty.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

// Exit codes.
constexpr int kPexctlOk = 0;
constexpr int kPexctlFailed = 1;  // the function answered with a negative status
constexpr int kPexctlUsage = 2;   // wrong arguments; nothing was called
constexpr int kPexctlRelay = 3;   // no connection, no answer, or an answer of the wrong form

// Runs pexctl with its arguments (without the program's name); the reply goes to out, notices
// and failures to err. watch runs until stop is set.
int RunPexctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              const std::atomic<bool>& stop);
