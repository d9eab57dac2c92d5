// The program's icon until a drawn one ships: a blue disc on a transparent
// square, from which the tray pictures and the notification icon are made.
#pragma once

#include "pic/image.h"

namespace zelvo::app {

pic::Image ProgramIcon();

}  // namespace zelvo::app
