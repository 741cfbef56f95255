// Runs the store search alone (FindStoreIndexFiles on the native backend) over
// one folder and prints how many "index.dat" files it found, so that the
// comparison can time the search without the shredding that follows it in a
// run, and check it finds what `find` finds.
#include <cstdio>
#include <string>

#include "cleaning/browser_stores.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vardle_bench_store_search FOLDER\n", stderr);
    return 2;
  }
  const auto platform = vardle::platform::CreateNativePlatform(argc, argv);
  vardle::cleaning::StoreSearchResult result;
  vardle::cleaning::FindStoreIndexFiles(*platform, argv[1], result);
  std::printf("%zu\n", result.found.size());
  return 0;
}
