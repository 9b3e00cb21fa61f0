// A one-shot HTTP GET on 127.0.0.1 for the sample store's tests.
#ifndef SG_TESTS_SAMPLE_STORE_TESTS_HTTP_GET_H_
#define SG_TESTS_SAMPLE_STORE_TESTS_HTTP_GET_H_

#include <map>
#include <string>

namespace sg::test {

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string body;
  bool dropped = false;  // the server closed the connection without answering
};

Reply http_get(int port, const std::string& target);

}  // namespace sg::test

#endif  // SG_TESTS_SAMPLE_STORE_TESTS_HTTP_GET_H_
