#pragma once
#include <Poco/Notification.h>

// One work element for a POCO notification queue.
template <typename T>
class WorkNotification : public Poco::Notification {
 public:
  explicit WorkNotification(const T& value) : m_value(value) {}
  const T& value() const { return m_value; }

 private:
  T m_value;
};

// Tells one consumer thread to leave its loop.
class StopNotification : public Poco::Notification {};
