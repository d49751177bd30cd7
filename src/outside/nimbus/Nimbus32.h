#pragma once
// The calling interface of the photo-cloud library "Nimbus32.dll" (on this
// platform libNimbus32.so), for the driver that loads it by name. Plain C
// types only: the library and its caller may be built apart.
//
// - A work context is a 32-bit handle; 0 is never a valid one.
// - A result is read from its low byte: 0 success, anything else failure.
// - File and folder arguments are zero-terminated 8-bit paths; "\" is taken
//   as a folder separator and a name that does not exist as written is
//   looked up ignoring letter case, one folder level at a time.
// - The "window" that receives the progress message "WM_MSG" is, on this
//   platform, a record of the caller's (TNimbusWindow): the library calls
//   PostMessage with WParam = steps done and LParam = steps total from the
//   thread that runs the operation, and PostText with a line the user should
//   read (what is missing, how many photographs could not be placed). The
//   record must outlive the context it was given to.
#include <cstdint>

extern "C" {

typedef uint32_t TNimbusHandle;

struct TNimbusWindow {
  void *Context;
  void (*PostMessage)(void *aContext, intptr_t aWParam, intptr_t aLParam);
  void (*PostText)(void *aContext, const char *aText); // may be null
};

typedef TNimbusHandle (*TCLOUDCreateNewSparseCloud)();
typedef void (*TCLOUDProcessMessage)(TNimbusHandle aHandle, const TNimbusWindow *aWnd);
typedef void (*TCLOUDDeleteSparseCloud)(TNimbusHandle aHandle);
typedef int32_t (*TCLOUDKeysMatch)(TNimbusHandle aHandle, const char *aKeyList, const char *aMatchesFile,
                                   int32_t aReserved);
typedef int32_t (*TCLOUDProcessOptions)(TNimbusHandle aHandle, int32_t aCount, const char *const *aArguments);
typedef int32_t (*TCLOUDReadImagesFile)(TNimbusHandle aHandle, const char *aImagesList);
typedef int32_t (*TCLOUDReadOptionsFile)(TNimbusHandle aHandle, const char *aOptionsFile);
typedef int32_t (*TCLOUDOnInit)(TNimbusHandle aHandle);
typedef int32_t (*TCLOUDBundleToPMVS)(TNimbusHandle aHandle, const char *aImagesList, const char *aBundleFile,
                                      const char *aCloudDir);
typedef int32_t (*TCLOUDRadialUndistortion)(TNimbusHandle aHandle, const char *aImagesList, const char *aBundleFile,
                                            const char *aCloudDir);
typedef int32_t (*TCLOUDClusterDenseCloud)(TNimbusHandle aHandle, const char *aCloudDir, int32_t aMaxImages,
                                           int32_t aProcessors);
typedef int32_t (*TCLOUDDenseCloud)(TNimbusHandle aHandle, const char *aCloudDir);
// Asks the operation running on aHandle to end as soon as it can; callable
// from any thread while the handle exists. A program the operation started
// is ended, and the operation then fails without a line for the user.
// Optional: a caller that finds no such export cannot stop an operation.
typedef void (*TCLOUDStop)(TNimbusHandle aHandle);

} // extern "C"
