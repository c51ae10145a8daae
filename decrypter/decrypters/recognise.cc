#include "decrypter/decrypters/recognise.h"

namespace orvane {

Result<Recognition> recognise(const std::string& /*path*/, const std::string& /*typedPassword*/,
                              const Settings& /*settings*/) {
  return Recognition{};
}

std::string describeMismatch(const std::string& /*path*/, const DecrypterType& /*chosen*/,
                             const Settings& /*settings*/) {
  return {};
}

}  // namespace orvane
