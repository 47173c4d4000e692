#include <string>
#include <vector>

#include "tools/console.h"

int main(int argc, char** argv) {
  return varnholt::cli::CommandMain(std::vector<std::string>(argv + 1, argv + argc));
}
