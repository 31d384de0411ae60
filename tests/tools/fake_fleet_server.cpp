// A fleet of fake machines in a process of its own, for the runner tests and
// for looking at the application by hand:
//
//   fake_fleet_server FIRST_BLOCK BLOCKS [PER_BLOCK]
//
// listens on 127.0.FIRST_BLOCK.1 .. 127.0.(FIRST_BLOCK+BLOCKS-1).PER_BLOCK
// (PER_BLOCK at most 254, default 254), port 4028: every fifth machine an
// Antminer, the others Orvane Z81 and Z83 in turn. Prints "ready N" once all
// listen, then runs until its standard input closes or it is terminated.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/fake_fleet.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: fake_fleet_server FIRST_BLOCK BLOCKS [PER_BLOCK]\n";
    return 2;
  }
  const int first = std::atoi(argv[1]);
  const int blocks = std::atoi(argv[2]);
  const int perBlock = argc > 3 ? std::atoi(argv[3]) : 254;
  if (first < 0 || blocks < 1 || first + blocks > 256 || perBlock < 1 || perBlock > 254) {
    std::cerr << "fake_fleet_server: addresses out of range\n";
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  quelt::test::FakeFleet fleet(2);
  int n = 0;
  for (int b = first; b < first + blocks; ++b) {
    for (int x = 1; x <= perBlock; ++x) {
      quelt::test::FakeMinerOptions options;
      options.ip = "127.0." + std::to_string(b) + "." + std::to_string(x);
      options.family = n % 5 == 4 ? quelt::test::FakeFamily::antminer
                                  : (n % 2 ? quelt::test::FakeFamily::orvaneZ83 : quelt::test::FakeFamily::orvaneZ81);
      fleet.add(options);
      ++n;
    }
  }
  std::cout << "ready " << n << std::endl;
  // Until whoever started us lets go of our input.
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
