// LibraryXml: the small XML pieces the library's texts are built from (setup
// lists, the state text, the tree text) and the copy of a slot's document.
// Threads: [any]; every call works on its own values.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/Text.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"

#include <memory>

// A document whose root holds one SETUP element. Made from text, so that
// SETUP holds a blank leaf and is written as an element even when nothing
// is appended to it.
CountedRef<XmlDocument> emptySetupDocument();

// The element name holding value, as <name>value</name>.
std::unique_ptr<XmlNode> elementHolding (const char* name, std::unique_ptr<XmlNode> value);
std::unique_ptr<XmlNode> elementHolding (const char* name, const Text& value);

// A document of its own with the same content, through its compact text;
// an empty document when the source holds no element.
CountedRef<XmlDocument> copyOfDocument (const CountedRef<XmlDocument>& source);
