// CategoryNode: an item of the library tree text that the display's browser
// receives (FileSystemManager::browseTreeXml): a category with the items
// below it, or a program. The operations on categories and on the browse
// tree are FileSystemManager's (BrowseTree.cpp).
#pragma once

#include "foundation/NameTree.h"
#include "foundation/Text.h"

#include <cstdint>
#include <map>
#include <memory>

struct CategoryNode
{
    Text name;               // key: the category code, or the program's name
    Text text;               // a category's label
    bool isProgram = false;
    uint32_t slot = 0;       // a program's slot
    std::unique_ptr<NameTree<CategoryNode>> children; // a category's items; made on first use
    // The category items among children, by code. A program item may share
    // a code's key, so the categories are found here rather than in the tree.
    std::map<Text, CategoryNode*> categoriesByCode;
};
