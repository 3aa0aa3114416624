// PanelMessages: the payloads of the message port's own messages. Their
// layouts are shared with the editor, which reads and writes them, and
// live in editor/PanelRecords.h.
#pragma once

#include "editor/PanelRecords.h"
