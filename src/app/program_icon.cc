/*
 * Draws the icon in memory on each call, without an image file.
 */
#include "app/program_icon.h"

#include "desktop/tray_icons.h"

namespace zelvo::app {

pic::Image ProgramIcon() {
  pic::Image img(128, 128);
  desktop::Disc(img, 63, 63, 60, {30, 136, 229, 255});
  return img;
}

}  // namespace zelvo::app
