// The legacy appliance archive decrypter (being written).
#include "decrypters.h"

namespace orvane {

Error oldAppDecrypt(const std::string&, const std::string&, const std::string&) {
  return Error::make("oldApp_decrypt is not available yet");
}

}  // namespace orvane
