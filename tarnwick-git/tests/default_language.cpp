// Every test starts in the interface's default language, whatever language the test before
// it left set: a test that reads our texts in Spanish must not depend on the order the
// tests run in.
#include <gtest/gtest.h>

#include "tarnwick/base/i18n.h"

namespace {

class DefaultLanguage : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { tarnwick::set_locale("es"); }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new DefaultLanguage);
  return true;
}();

}  // namespace
