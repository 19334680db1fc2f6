#include "support/private_network.hpp"

#include <sched.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace test_support {

bool run_in_private_network(const std::function<void()>& body) {
  bool ready = false;
  std::thread thread([&] {
    // A namespace belongs to the calling thread only, and so do the processes it starts.
    if (::unshare(CLONE_NEWNET) != 0) return;
    const std::string setup = std::string("ip link set lo up && ip route add ") + silent_address +
                              "/32 dev lo && ip route add unreachable " + unreachable_address + "/32";
    if (std::system(setup.c_str()) != 0) return;
    ready = true;
    body();
  });
  thread.join();
  return ready;
}

}  // namespace test_support
