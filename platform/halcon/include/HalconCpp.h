// Stand-in for the image library's C++ class interface: the one header the
// vision runtime includes. Everything lives in namespace HalconCpp.
#ifndef HALCONCPP_H
#define HALCONCPP_H

#include "halconcpp/HException.h"
#include "halconcpp/HString.h"
#include "halconcpp/HHandle.h"
#include "halconcpp/HTuple.h"
#include "halconcpp/HObject.h"
#include "halconcpp/HIconic.h"
#include "halconcpp/HDict.h"
#include "halconcpp/HSystem.h"

#endif
