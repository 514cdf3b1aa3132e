#include "engine_fixture.h"

class Transport : public LibraryTest {};

TEST_F(Transport, LogsInThroughTheWholeConversation) {
  ASSERT_NO_FATAL_FAILURE(login());
  EXPECT_EQ(feed("WEX_CLIENT_USER_DATA;bob;"), std::vector<std::string>{"40 bob"});
}
