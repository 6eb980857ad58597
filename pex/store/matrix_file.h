// matrix_file.h: the work-plate file matrix.dat of a product: the version 2021, then the
// settings records (TMatrix) of plates 1 to 20, as text lines or as raw records.
//
// Raw form: the 4-byte version, then the 824 bytes of each record as they are, 16,484 bytes in
// all. Text form: the line "version = 2021", then per plate 12 lines
//   [matrix_<n>]  name  row  col  off  axisX  axisY  bSavePos  bRunSType  bEnable  startX  startY
// each "key = value" (row before col; axisX and axisY always 0; the start point with four
// decimals), 241 lines in all. The text form has no id: a record read from it takes its
// plate's number.
//
// A file is read in the form it begins with and written in the form asked for; it is written
// whole through the safe save, so a failed write leaves the old file as it was. Only records
// pass here: what a plate makes of one is the plate's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pex.h"
#include "store/record_lines.h"

class IFiles;

constexpr int32_t kMatrixFileSize = 4 + PEX_MATRIX_COUNT * static_cast<int32_t>(sizeof(TMatrix));

// The records of all plates, plate n at n - 1.
using MatrixRecords = TMatrix[PEX_MATRIX_COUNT];

// A path of 256 bytes or more is taken as a file that does not open.
//
// Reads the file at path: apply(n, record) for each record n = 1 to 20 in turn, until one
// cannot be read. *form := the form the file is in. The number of records read, or -1 when the
// file cannot be opened or does not begin with the version. Each way out is traced under
// "CWorkMain::ReadMatrix".
int32_t ReadMatrixFile(const char* path, RecForm* form,
                       const std::function<void(int32_t n, const TMatrix& record)>& apply);

// Writes the 20 records to path in the given form (its folder made when missing), replacing the
// file only once the new one is whole on disk. True when it was; else *fault := what failed, as
// the line to trace.
bool WriteMatrixFile(const char* path, RecForm form, const MatrixRecords& records,
                     std::string* fault);

// One record of plate n in the form given: read (zeroed first; the text form sets id := n) or
// written. False when it could not be.
bool ReadMatrixRecord(int32_t n, TMatrix* out, IFiles* file, RecForm form);
bool WriteMatrixRecord(int32_t n, const TMatrix& m, IFiles* file, RecForm form);
