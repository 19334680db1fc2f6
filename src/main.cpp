#include "app/app.hpp"
#include "platform/descriptor_limit.hpp"

int main() {
  platform::raise_descriptor_limit();
  app::run();
}
