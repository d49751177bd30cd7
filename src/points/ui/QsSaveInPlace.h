#pragma once
// The one question before a save writes into a file itself because its
// folder takes no new file: a scan's and a mark file's saves ask it alike.
#include <QString>

#include <cstdint>

// What is saved in place.
enum class TInPlaceSubject : int32_t { ipScan, ipMarks };

// Names the file and what a crash during the write would leave. For a
// scan: Yes (mrYes) writes into the file, "Save As..." (mrNo) saves it
// under another name, Cancel neither; for marks: Yes writes, No leaves
// the file as it is (the marks stay unsaved).
int32_t AskSaveInPlace(const QString &aFile, TInPlaceSubject aSubject);
