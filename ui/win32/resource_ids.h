// Resource ids shared by the program's .rc file and the window. Plain macros: the resource
// compiler reads this file too.
#pragma once

#define VARNHOLT_ICON_ID 1
