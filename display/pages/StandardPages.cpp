// The menu's pages in their modes. A mode not listed here keeps its title page.
#include "display/pages/PageTable.h"

void installStandardPages (PageTable&)
{
}
