// The one-shot engine command runner.

#include <utility>

#include "app_delegate.h"

namespace {

struct Outcome {
  std::int32_t status;
  std::string output;
};

Outcome failure(const platform::Error& error) { return {-1, error.localizedDescription}; }

// Runs the engine to its end on the calling (background) thread.
Outcome runEngine(const std::filesystem::path& engine, const std::vector<std::string>& arguments,
                  const std::optional<std::string>& input) {
  auto output = platform::Pipe::make();
  if (!output) return failure(output.error());
  auto standardInput = platform::Pipe::make();
  if (!standardInput) return failure(standardInput.error());

  platform::Process child;
  child.executableURL = engine;
  child.arguments = arguments;
  child.standardOutput = *output;
  child.standardError = *output;
  child.standardInput = *standardInput;
  if (auto launched = child.run(); !launched) return failure(launched.error());

  auto& writer = *standardInput->fileHandleForWriting;
  if (input) {
    if (auto written = writer.write(*input); !written) return failure(written.error());
  }
  if (auto closed = writer.close(); !closed) return failure(closed.error());

  // The whole output is read before waiting, so an engine that writes more than a
  // pipe holds never blocks on it.
  auto bytes = output->fileHandleForReading->readToEnd();
  if (!bytes) return failure(bytes.error());
  child.waitUntilExit();
  std::int32_t status = child.terminationStatus();
  return {status, app::isValidUtf8(*bytes) ? std::move(*bytes) : std::string()};
}

}  // namespace

void AppDelegate::run(std::vector<std::string> arguments, std::optional<std::string> input,
                      Completion completion) {
  busy = true;
  rebuildMenu("Working…");

  // The background step reads no field of the controller; it only keeps it alive.
  auto controller = shared_from_this();
  platform::MainQueue& mainQueue = platform_.mainQueue;
  platform_.userInitiatedQueue.async([controller, &mainQueue, engine = engine(), arguments = std::move(arguments),
                                      input = std::move(input), completion = std::move(completion)] {
    Outcome outcome = runEngine(engine, arguments, input);
    mainQueue.async([controller, completion, outcome = std::move(outcome)] {
      controller->busy = false;
      completion(outcome.status, outcome.output);
      controller->refresh();
    });
  });
}
