/*
 * Gives the artboard its own copy of a replacement file record.
 */
#include "plugin/KARArtboard.h"

void KARArtboard::setReplacementFile(const std::shared_ptr<const BNXCobrinLumora_File>& file) {
  replacementFile_ = file ? file->copy() : nullptr;
}
