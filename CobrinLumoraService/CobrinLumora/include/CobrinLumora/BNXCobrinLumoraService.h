#pragma once
// The REST service preset for the Lumora API: the production root URL
// ("https://<BNX_LUMORA_API_HOST>/", a build setting), batch path "batch"
// and the pretty-print parameter names "prettyPrint" and "pp". No service
// path, upload paths, API key or kind map. Threading and ownership as for
// BNXService (make it with create(); executions need the shared_ptr).

#include <memory>

#include "rest_client/BNXService.h"

class BNXCobrinLumoraService : public BNXService {
 public:
  BNXCobrinLumoraService();
  [[nodiscard]] static std::shared_ptr<BNXCobrinLumoraService> create() {
    return std::make_shared<BNXCobrinLumoraService>();
  }
  // "https://" + the production API host + "/".
  [[nodiscard]] static const char* productionRootURLString();
};
