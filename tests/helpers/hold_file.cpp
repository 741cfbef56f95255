// Holds a file open, as a browser holds its store files, until its standard
// input closes (or a line arrives). Once the file is open it prints "ready"
// and, when given a second path, creates that file as a marker the caller can
// wait for. Standard C++ only, so the same source serves both backends: any
// open handle of another process makes the exclusive-open probe fail.
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: vardle_hold_file PATH [READY-MARKER]\n";
    return 2;
  }
  std::ifstream held(argv[1], std::ios::binary);
  if (!held) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 1;
  }
  if (argc == 3) {
    std::ofstream marker(argv[2]);
  }
  std::cout << "ready" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  return 0;
}
