// Holds a file open, as a browser holds its store files, until its standard
// input closes (or a line arrives). Prints "ready" once the file is open.
// Standard C++ only, so the same source serves both backends: any open handle
// of another process makes the exclusive-open probe fail.
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vardle_hold_file PATH\n";
    return 2;
  }
  std::ifstream held(argv[1], std::ios::binary);
  if (!held) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  return 0;
}
