// The result codes of an image run: what vsm_operation answers for each
// failure of VisionProgram::perform, and the fieldbus log entries some of
// them send.
#ifndef ONLINE_VSM_RESULT_CODE_H
#define ONLINE_VSM_RESULT_CODE_H

#include <exception>

// The code for the exception in flight (call from a catch block): 4 for
// anything unknown, 8, 16, 64 or 128 as online_vsm.h lists them, 0 for a
// function error whose id is 0 or negative. Sends the log entries of codes
// 8, 16 and 64 (incompatible).
int vsm_result_code(std::exception_ptr failure);

#endif
