// A small XML document written in a test, and its nodes selected by XPath.
#ifndef TESTS_VISION_XML_NODES_H
#define TESTS_VISION_XML_NODES_H

#include <stdexcept>
#include <string>

#include <pugixml.hpp>

class XmlNodes {
public:
	explicit XmlNodes(const std::string& xml)
	{
		const pugi::xml_parse_result r = doc_.load_string(xml.c_str());
		if (!r)
			throw std::runtime_error(std::string("test XML: ") + r.description());
	}
	XmlNodes(const XmlNodes&) = delete;
	XmlNodes& operator=(const XmlNodes&) = delete;

	pugi::xpath_node_set select(const char* query) const { return doc_.select_nodes(query); }
	pugi::xml_node first(const char* query) const { return doc_.select_node(query).node(); }

private:
	pugi::xml_document doc_;
};

#endif
