// Process entry of the menu-bar app, here on the terminal stand-in.

#include <memory>

#include "app_delegate.h"
#include "standin.h"

int main(int argc, char** argv) {
  // All three live as long as the process: the controller keeps the platform, and the
  // platform's threads may still post to its main queue when the app ends.
  static standin::System system(argc, argv);
  static platform::Platform platform = system.platform();
  static std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>(platform);
  platform.application.setDelegate(delegate);
  platform.application.setActivationPolicy(platform::ActivationPolicy::accessory);
  platform.application.run();
  return 0;
}
