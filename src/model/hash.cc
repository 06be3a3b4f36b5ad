#include "model/hash.h"

#include <openssl/evp.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "model/fatal.h"

namespace model {

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
  }
  return out;
}

std::string hash(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish();
}

namespace {

[[noreturn]] void unavailable() { fatal("SHA-256 is unavailable in the crypto library"); }

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) unavailable();
}

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) unavailable();
}

std::string Sha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) unavailable();
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

namespace {

// Blocks below this size are hashed twice in turn: handing one to another thread costs
// more than hashing it.
constexpr std::size_t side_by_side_from = 256 << 10;

// A thread that hashes one block at a time for the thread that owns it: made on first use
// and kept, so that a file of many blocks costs no thread per block.
class BlockHasher {
 public:
  BlockHasher() : worker_([this] { run(); }) {}
  BlockHasher(const BlockHasher&) = delete;
  BlockHasher& operator=(const BlockHasher&) = delete;
  ~BlockHasher() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }

  void begin(std::string_view block) {
    {
      std::lock_guard lock(mutex_);
      block_ = block;
      pending_ = true;
    }
    wake_.notify_all();
  }

  // The hash of the block given to `begin`, once it is done; the block must live until then.
  std::string end() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return !pending_; });
    return std::move(result_);
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return pending_ || stop_; });
      if (stop_) return;
      std::string_view block = block_;
      lock.unlock();
      std::string digest = hash(block);
      lock.lock();
      result_ = std::move(digest);
      pending_ = false;
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string_view block_;
  std::string result_;
  bool pending_ = false;
  bool stop_ = false;
  std::thread worker_;  // last, so that it starts once everything it uses exists
};

}  // namespace

std::string update_and_hash(Sha256& whole, std::string_view block) {
  if (block.size() < side_by_side_from) {
    whole.update(block);
    return hash(block);
  }
  thread_local BlockHasher hasher;
  hasher.begin(block);
  whole.update(block);
  return hasher.end();
}

}  // namespace model
