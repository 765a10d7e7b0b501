/*
 * Passes a request's text on to the server it was given, and reports false once that pointer is
 * null.
 */
#include "ToolKit/PortHub/Src/MsgHandler.h"

MsgHandler::MsgHandler(IMsgServerR* server) : m_server(server) {}

MsgHandler::~MsgHandler() { Destory(); }

bool MsgHandler::Start(const std::string& request, std::string& response) {
  if (!m_server) return false;
  m_server->HandleMsg(request, response);
  return true;
}

void MsgHandler::Destory() {
  if (m_destroyed) return;
  m_destroyed = true;
  m_server = nullptr;
}
