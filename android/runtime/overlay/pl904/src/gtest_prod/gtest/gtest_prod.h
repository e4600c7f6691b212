/* GoogleTest's FRIEND_TEST, which headers of the platform name so that
 * their tests may see private members. */
#pragma once

#define FRIEND_TEST(test_case_name, test_name) \
  friend class test_case_name##_##test_name##_Test
