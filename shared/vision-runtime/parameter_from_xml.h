// Typed parameters from the Constant and Parameter elements of a
// vision-function description: Name, PLK (stored type), Native (presented
// type), Role, Offset, NumberElements (plain numbers, no expressions) and
// the LinearTransform and Lookup children.
//
// An element with an Offset attribute keeps that offset, 0 included; one
// without takes the running cursor of the bank that places it (a file
// layout packed from 0).
#ifndef VISION_PARAMETER_FROM_XML_H
#define VISION_PARAMETER_FROM_XML_H

#include <memory>

#include <pugixml.hpp>

#include "parametric.h"

// Errors (std::runtime_error unless named): "Unexpected PLK type " + PLK +
// "!", "Unexpected native type " + Native + "!", "impossible
// string_parametric() construction" (a text without Lookup elements),
// std::invalid_argument / std::out_of_range "stoul" (an OCTET length that
// is no number or leaves 32 bits), the role conversion's error, and the
// byte-range refusals naming the parameter (an OCTET length below 1, an
// offset or an end beyond 32 bits).
std::shared_ptr<Parametric> make_parameter_from_xml(const pugi::xml_node& element);

#endif
