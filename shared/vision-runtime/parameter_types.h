// The typed-parameter classes that exist, listed once: the lists expand a
// macro X(T, U) (or X(T)) for every class, for the explicit instantiations
// and their extern declarations. The camera's long is camera_long (32-bit),
// so Parameter<long, long> is Parameter<int, int> here.
#ifndef VISION_PARAMETER_TYPES_H
#define VISION_PARAMETER_TYPES_H

#define VISION_FOR_INTEGER_STORED(X, U)                                       \
	X(unsigned char, U)                                                   \
	X(signed char, U)                                                     \
	X(unsigned short, U)                                                  \
	X(short, U)                                                           \
	X(unsigned int, U)                                                    \
	X(int, U)

// Integer stored types presented as any integer type or as double; plain or
// linear-transform conversions.
#define VISION_NUMERIC_PARAMETER_CLASSES(X)                                   \
	VISION_FOR_INTEGER_STORED(X, unsigned char)                           \
	VISION_FOR_INTEGER_STORED(X, signed char)                             \
	VISION_FOR_INTEGER_STORED(X, unsigned short)                          \
	VISION_FOR_INTEGER_STORED(X, short)                                   \
	VISION_FOR_INTEGER_STORED(X, unsigned int)                            \
	VISION_FOR_INTEGER_STORED(X, int)                                     \
	VISION_FOR_INTEGER_STORED(X, double)

// Integer stored types presented as texts through a lookup table.
#define VISION_LOOKUP_PARAMETER_CLASSES(X) VISION_FOR_INTEGER_STORED(X, std::string)

// Values presented as they are stored.
#define VISION_VALUE_PARAMETER_CLASSES(X)                                     \
	X(double, double)                                                     \
	X(HalconCpp::HString, HalconCpp::HString)                             \
	X(HalconCpp::HTuple, HalconCpp::HTuple)                               \
	X(HalconCpp::HDict, HalconCpp::HDict)                                 \
	X(HalconCpp::HImage, HalconCpp::HImage)                               \
	X(ROI, ROI)                                                           \
	X(VFModels, VFModels)

#define VISION_PARAMETER_CLASSES(X)                                           \
	VISION_NUMERIC_PARAMETER_CLASSES(X)                                   \
	VISION_LOOKUP_PARAMETER_CLASSES(X)                                    \
	VISION_VALUE_PARAMETER_CLASSES(X)

// HostParameter<T> and ModelParameter<T>.
#define VISION_HOST_PARAMETER_CLASSES(X)                                      \
	X(camera_long)                                                        \
	X(ROI)                                                                \
	X(VFModels)                                                           \
	X(HalconCpp::HString)                                                 \
	X(HalconCpp::HTuple)                                                  \
	X(HalconCpp::HDict)                                                   \
	X(HalconCpp::HImage)

#define VISION_MODEL_PARAMETER_CLASSES(X)                                     \
	X(camera_long)                                                        \
	X(double)                                                             \
	X(HalconCpp::HString)

#endif
