/*
 * Reads linear transforms from XML nodes; the set reader hands its first node to the element
 * reader.
 */
#include "transform_reader.h"

LinearTransform read_linear_transform(const pugi::xml_node& element)
{
	LinearTransform t;
	// The defaults of t serve as fallbacks, so an absent attribute leaves its field unchanged.
	t.Multiplicand = element.attribute("Multiplicand").as_double(t.Multiplicand);
	t.Divisor = element.attribute("Divisor").as_double(t.Divisor);
	t.InitialAddend = element.attribute("InitialAddend").as_double(t.InitialAddend);
	t.FinalAddend = element.attribute("FinalAddend").as_double(t.FinalAddend);
	return t;
}

boost::optional<LinearTransform> first_linear_transform(const pugi::xpath_node_set& transforms)
{
	if (transforms.empty())
		return boost::none;
	return read_linear_transform(transforms.first().node());
}
