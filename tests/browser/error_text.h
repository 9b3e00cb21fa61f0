// The text of the error a piece of test code throws.
#ifndef SG_TESTS_BROWSER_ERROR_TEXT_H_
#define SG_TESTS_BROWSER_ERROR_TEXT_H_

#include <string>

#include <gtest/gtest.h>

#include "core/browser/cdp_client.h"

namespace sg::test {

// Expects `fn` to throw `Error` and returns its message; a test failure when
// it throws nothing.
template <class Error = core::BrowserError, class Fn>
std::string error_of(Fn&& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no error thrown";
  return {};
}

}  // namespace sg::test

#endif  // SG_TESTS_BROWSER_ERROR_TEXT_H_
