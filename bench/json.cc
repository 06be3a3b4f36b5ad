// Reading and writing a 10,000-entry manifest: every commit rewrites the whole manifest on
// the server and the client rewrites its state after it, so these speeds bound small-file sync.

#include <benchmark/benchmark.h>

#include "model/entry_texts.h"
#include "model/json/json.h"
#include "model/records.h"

namespace {

model::Manifest sample_manifest(std::size_t files) {
  model::Manifest m;
  m.store_id = "6f1c2b9e-3d4a-4c5b-8e7f-1a2b3c4d5e6f";
  m.revision = files;
  for (std::size_t i = 0; i < files; ++i) {
    model::Entry e;
    e.revision = i + 1;
    e.device = "macbook-pro-0123456789abcdef0123456789abcdef";
    e.time = 1'760'000'000 + i;
    std::string hex(64, '0');
    for (std::size_t k = 0; k < 64; ++k) hex[k] = "0123456789abcdef"[(i * 7 + k * 13) % 16];
    e.content = model::Content{hex, 4096, {hex}};
    m.files.emplace("dir" + std::to_string(i % 100) + "/file-" + std::to_string(i) + ".txt", e);
  }
  return m;
}

void BM_WriteManifest(benchmark::State& state) {
  auto m = sample_manifest(10'000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = model::json::write(m, model::json::Layout::pretty);
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteManifest)->Unit(benchmark::kMillisecond);

void BM_ReadManifest(benchmark::State& state) {
  auto text = *model::json::write(sample_manifest(10'000), model::json::Layout::pretty);
  for (auto _ : state) {
    auto m = model::json::read<model::Manifest>(text);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_ReadManifest)->Unit(benchmark::kMillisecond);

// What a commit costs in text once the entries' written forms are kept: one entry written
// again, then the whole text of 10,000 entries put together.
void BM_RewriteOneEntry(benchmark::State& state) {
  model::Manifest m = sample_manifest(10'000);
  model::EntryTexts texts;
  texts.update(m.files);
  const model::Manifest shell{.protocol = m.protocol, .store_id = m.store_id, .revision = m.revision, .files = {}};
  auto changed = m.files.begin();
  std::size_t bytes = 0;
  for (auto _ : state) {
    ++changed->second.revision;
    texts.set(changed->first, changed->second);
    if (++changed == m.files.end()) changed = m.files.begin();
    auto text = texts.text(shell);
    for (std::string_view piece : *text) bytes += piece.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_RewriteOneEntry)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
