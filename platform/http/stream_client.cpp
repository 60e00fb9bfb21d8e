#include "platform/http/stream_client.h"

#include <string>

#include "base/stop.h"
#include "platform/http/request_check.h"
#include "platform/http/response_reader.h"
#include "platform/http/url.h"

namespace platform::http {
namespace {

std::string requestHead(const Request& request, const Url& url) {
  std::string head = request.method + " " + url.target + " HTTP/1.1\r\n";
  head += "Host: " + url.Authority() + "\r\n";
  head += "Connection: close\r\n";
  if (!request.contentType.empty()) head += "Content-Type: " + request.contentType + "\r\n";
  if (request.method == "POST") head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  if (request.rangeStart) head += "Range: bytes=" + std::to_string(*request.rangeStart) + "-\r\n";
  for (const Header& h : request.headers) head += h.name + ": " + h.value + "\r\n";
  head += "\r\n";
  return head;
}

base::Result<Response> exchange(Stream& stream, const Request& request, const Url& url, Sink* sink) {
  std::string head = requestHead(request, url);
  if (request.body.size() <= 64 * 1024) {
    if (auto w = stream.Write(head + request.body); !w) return base::Fail(w.error());
  } else {
    if (auto w = stream.Write(head); !w) return base::Fail(w.error());
    if (auto w = stream.Write(request.body); !w) return base::Fail(w.error());
  }
  ResponseReader reader(stream);
  auto response = reader.ReadHead();
  if (!response) return response;
  if (sink != nullptr && !sink->Begin(*response)) return response;
  if (auto b = reader.ReadBody(*response, request.bodyCap, sink); !b) return base::Fail(b.error());
  return response;
}

}  // namespace

base::Result<Response> StreamClient::Do(const Request& request, Sink* sink) {
  if (auto c = CheckRequest(request); !c) return base::Fail(base::Wrap("http", c.error()));
  auto url = ParseUrl(request.url);
  if (!url) return base::Fail(base::Wrap("http", url.error()));
  if (url->scheme != "http") return base::Fail("http: only plain http goes over a stream");
  if (request.stop.StopRequested()) return base::Fail(base::Closed("http: stopped"));
  auto stream = dial_(url->host, url->port, request.deadline);
  if (!stream) return base::Fail(base::Wrap("http", stream.error()));
  (*stream)->SetDeadline(request.deadline);
  base::Result<Response> response = base::Fail(base::Closed("http: stopped"));
  {
    // A stop closes the stream under the exchange, which wakes its wait; the callback is gone
    // before the stream is.
    base::OnStop closeOnStop(request.stop, [&s = **stream] { s.Close(); });
    if (!request.stop.StopRequested()) response = exchange(**stream, request, *url, sink);
  }
  (*stream)->Close();
  if (request.stop.StopRequested()) return base::Fail(base::Closed("http: stopped"));
  if (!response) return base::Fail(base::Wrap("http", response.error()));
  return response;
}

}  // namespace platform::http
