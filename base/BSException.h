#pragma once
#include <exception>
#include <string>

#include <boost/exception/all.hpp>

namespace SystemTool {

// Error number and text of the failure a BSException wraps.
typedef boost::error_info<struct tag_err_no_, int> tag_err_no;
typedef boost::error_info<struct tag_err_str_, std::string> tag_err_str;

// The base library's exception; what() stays the standard one, the details travel as tags.
class BSException : virtual public std::exception, virtual public boost::exception {
 public:
  ~BSException() override = default;
  // "[time][STL ERR] <what> [BOOST ERR] <error text>\n"
  std::string ErrorMsg() const;
};

}  // namespace SystemTool
