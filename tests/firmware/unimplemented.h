// Placeholders for the services the test firmware does not implement yet.
// A call to one ends the test run with the service's name, so that no test
// silently depends on a service that only pretends to work.
#pragma once

#include "tests/firmware/services.h"

namespace test_firmware {

[[noreturn]] void unimplemented_service(Service service);

template <Service S, typename F>
struct Unimplemented;

template <Service S, typename R, typename... A>
struct Unimplemented<S, R (*)(A...)> {
  static R call(A...) { unimplemented_service(S); }
};

template <Service S, typename R, typename... A>
struct Unimplemented<S, R (*)(A..., ...)> {
  static R call(A..., ...) { unimplemented_service(S); }
};

template <Service S, typename F>
void leave_unimplemented(F &slot) {
  slot = &Unimplemented<S, F>::call;
}

}  // namespace test_firmware
