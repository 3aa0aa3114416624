// PanelNotice: a notice from outside the menu, two lines the program page
// shows (a response file loading, its result or refusal, a file dragged
// over the panel); NoticePage: whether it also brings the program page.
#pragma once

#include "foundation/Text.h"

struct PanelNotice
{
    Text first;
    Text second;
};

// Whether a notice also brings the program page.
enum class NoticePage
{
    stay,
    program
};
