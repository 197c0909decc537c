/*
 * Presets a new service through the base class setters, so a caller can still replace a value
 * afterwards, as with setRootURLString for another host.
 */
#include "CobrinLumora/BNXCobrinLumoraService.h"

#ifndef BNX_LUMORA_API_HOST
#error "BNX_LUMORA_API_HOST must name the Lumora API's production host"
#endif

const char* BNXCobrinLumoraService::productionRootURLString() { return "https://" BNX_LUMORA_API_HOST "/"; }

BNXCobrinLumoraService::BNXCobrinLumoraService() {
  setRootURLString(std::string(productionRootURLString()));
  setBatchPath(std::string("batch"));
  setPrettyPrintQueryParameterNames({"prettyPrint", "pp"});
}
