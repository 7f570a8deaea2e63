/*
 * Texts of the encoder's return codes.
 */
#include "imxvpuapi/imxvpuapi.h"

/* Turns a return code into a short English text for messages. The texts are string literals, so
   the caller must not free or change them. */
char const *imx_vpu_enc_error_string(ImxVpuEncReturnCodes code)
{
	switch (code) {
	case IMX_VPU_ENC_RETURN_CODE_OK:
		return "ok";
	case IMX_VPU_ENC_RETURN_CODE_ERROR:
		return "unspecified error";
	case IMX_VPU_ENC_RETURN_CODE_INVALID_PARAMS:
		return "invalid params";
	case IMX_VPU_ENC_RETURN_CODE_INVALID_HANDLE:
		return "invalid handle";
	case IMX_VPU_ENC_RETURN_CODE_INVALID_FRAMEBUFFER:
		return "invalid framebuffer";
	case IMX_VPU_ENC_RETURN_CODE_INSUFFICIENT_FRAMEBUFFERS:
		return "insufficient framebuffers";
	case IMX_VPU_ENC_RETURN_CODE_INVALID_STRIDE:
		return "invalid stride";
	case IMX_VPU_ENC_RETURN_CODE_WRONG_CALL_SEQUENCE:
		return "wrong call sequence";
	case IMX_VPU_ENC_RETURN_CODE_TIMEOUT:
		return "timeout";
	}
	/* Reached by a value that matches no case above, so callers get a printable string, not null. */
	return "<unknown>";
}
