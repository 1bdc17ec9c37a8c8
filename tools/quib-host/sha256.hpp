// SHA-256, for the host harness's digest of delivered rows. The harness is also
// built for 32-bit Windows, where no system library offers it, so it carries
// this small one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quibhost {

class Sha256 {
  public:
    Sha256();
    void update(const std::uint8_t* data, std::size_t size);
    std::string hexDigest();  // finishes the digest

  private:
    void block(const std::uint8_t* p);
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t totalBytes_ = 0;
};

}  // namespace quibhost
