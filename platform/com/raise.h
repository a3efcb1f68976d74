#pragma once
// Turning a failed status into a raised failure. Every platform call in the
// program goes through check(): a negative status throws com::Failure,
// carrying the status and the name of the operation; any other passes.

#include <stdexcept>
#include <string>

#include "platform/com/status.h"

namespace com {

class Failure : public std::runtime_error {
 public:
  Failure(HRESULT status, std::string operation);
  HRESULT status() const { return status_; }
  const std::string& operation() const { return operation_; }

 private:
  HRESULT status_;
  std::string operation_;
};

// Raises Failure when `hr` is negative; returns it otherwise.
inline HRESULT check(HRESULT hr, const char* operation) {
  if (failed(hr)) [[unlikely]]
    throw Failure(hr, operation);
  return hr;
}

}  // namespace com
