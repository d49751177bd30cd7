#pragma once
// Time stamps that identify open scans and name their temporary files: the
// current local date and time as a day number (days since 1899-12-30).
#include <string>

// The current time as a day number, strictly greater than every value this
// process got before (steps of 1e-10 day), so two scans created in the same
// millisecond still differ in their identifiers and file names.
double UniqueTimeStamp();

// The day number as text with 15 significant digits, the decimal point
// replaced by "_" (as used in temporary file names).
std::string TimeStampText(double aStamp);
