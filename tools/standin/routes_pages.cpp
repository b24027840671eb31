// The verify page, the invitation page, the sign-up page and the download site.
#include "agent/util/markup.hpp"
#include "routes.hpp"

namespace orvane::standin {

namespace util = agent::util;

namespace {

// What /files/latest.json answers unless state.json holds a "release" object of its own.
Json default_release() {
  // Only a Windows file is listed, and its href is relative, unlike the absolute link on the
  // download page.
  return Json{{"version", ORVANE_VERSION},
              {"signed", false},
              {"files", Json{{"windows", Json{{"href", "files/orvane-watch-windows.zip"}}}}}};
}

}  // namespace

void add_page_routes(httplib::Server& server, ServerContext& context) {
  server.Get(
      "/email/verify", guarded([](const httplib::Request& request, httplib::Response& response) {
        std::string html =
            "<p>Drop the original message you received (the .eml file) on the Orvane check to see "
            "whether its "
            "seal holds.</p>";
        if (const std::string hint = request.get_param_value("hint"); !hint.empty()) {
          // The hint comes from the query string and send_html inserts the body unescaped, so it
          // has to be escaped here.
          html += "\n<p>Look for the message with Message-ID <code>" +
                  util::markup_escape(hint, true) + "</code>.</p>";
        }
        html += "\n<p>Programs check messages with <code>POST /api/v1/email/verify</code>.</p>";
        send_html(response, "Orvane check", html);
      }));

  server.Get("/invite", guarded([](const httplib::Request& request, httplib::Response& response) {
               // A missing parameter reads as an empty string, and the page then leaves out the
               // name and closes the sentence with a plain full stop.
               const std::string mailbox = request.get_param_value("mailbox");
               std::string html =
                   "<p>Someone you exchange important mail with asks for a standing connection";
               html += mailbox.empty()
                           ? "."
                           : " with <strong>" + util::markup_escape(mailbox, true) + "</strong>.";
               html += "</p>\n<p>This is not permission to pay.</p>";
               send_html(response, "Orvane connection request", html);
             }));

  server.Get("/pricing", guarded([](const httplib::Request&, httplib::Response& response) {
               send_html(response, "Orvane plans",
                         "<p>Sender tokens for this stand-in are listed in its state.json.</p>");
             }));

  server.Get("/files/latest.json",
             guarded([&context](const httplib::Request&, httplib::Response& response) {
               // Loaded on each request rather than once at start. The local must live until the
               // reply is sent, because the iterator below points into it.
               const Json state = context.store.load();
               auto it = state.find("release");
               // A release of another type, such as null or a string, counts as absent. One that
               // is an object replaces the default whole, with no merging: if it holds only
               // "version", the answer has no "files".
               send_json(response, 200,
                         (it != state.end() && it->is_object()) ? *it : default_release());
             }));

  // The base address is read from the context when the request arrives, so it may be filled in
  // after the routes are added, as long as that happens before the server starts serving. It is
  // escaped because it lands inside an HTML attribute.
  server.Get("/download", guarded([&context](const httplib::Request&, httplib::Response& response) {
               send_html(response, "Download Orvane",
                         "<p>The current release is described in <a href=\"" +
                             util::markup_escape(context.base_url, true) +
                             "/files/latest.json\">latest.json</a>.</p>");
             }));

  // The pattern must match the whole path, so this answers only the root and does not act as a
  // catch-all for unknown addresses.
  server.Get("/", guarded([](const httplib::Request&, httplib::Response& response) {
               send_html(response, "Orvane stand-in",
                         "<ul><li><a href=\"/email/verify\">Verify page</a></li><li><a "
                         "href=\"/download\">Download</a></li>"
                         "<li><a href=\"/files/latest.json\">Release channel file</a></li></ul>");
             }));
}

}  // namespace orvane::standin
