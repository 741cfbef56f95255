// vardle: wipes what web browsing leaves behind ("/RUN") or the swap file
// ("/DELETESWAP"). The same entry serves the Windows build (-mwindows still
// calls main).
#include "cleaning/run_driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  const auto platform = vardle::platform::CreateNativePlatform(argc, argv);
  vardle::cleaning::RemoveStrayLogTxt(*platform);
  return vardle::cleaning::RunDriver(*platform);
}
