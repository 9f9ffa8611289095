/*
 * Gives each consumer input the location of the producer output with the same semantic and index,
 * in both its signature entry and the SPIR-V word holding it.
 */
#include "platform/d3dcompiler/stage_linking.h"

namespace d3dcompiler {

bool LinkStageInputs(const ShaderContainer& producer, ShaderContainer* consumer, std::string* error) {
  // Every input is checked before any is changed, so a failure leaves the consumer untouched.
  for (const SignatureElement& in : consumer->inputs) {
    if (FindSignatureElement(producer.outputs, in.semantic, in.semantic_index) == nullptr) {
      *error = "input " + in.semantic + std::to_string(in.semantic_index) +
               " is not written by the previous stage";
      return false;
    }
    if (in.location_word == 0 || in.location_word >= consumer->spirv.size()) {
      *error = "input " + in.semantic + std::to_string(in.semantic_index) + " has no location to relink";
      return false;
    }
  }
  for (SignatureElement& in : consumer->inputs) {
    const SignatureElement* out = FindSignatureElement(producer.outputs, in.semantic, in.semantic_index);
    in.location = out->location;
    consumer->spirv[in.location_word] = out->location;
  }
  return true;
}

}  // namespace d3dcompiler
