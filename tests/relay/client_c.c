/* Compiled as C11: the client library's header is plain C and usable from C. */
#include <string.h>

#include "relay_client.h"

/* Connects to endpoint and calls "add" with a and b: 0 with the reply's status and sum, or the
 * code of the step that failed. */
int relay_c_add(const char* endpoint, int32_t a, int32_t b, int32_t* status, int32_t* sum) {
  relay_client* client = NULL;
  int rc = relayc_connect(endpoint, NULL, 10000, &client);
  if (rc != RELAYC_OK) return rc;
  relay_item items[2] = {{RELAYC_RAW, &a, 4}, {RELAYC_RAW, &b, 4}};
  relay_reply* reply = NULL;
  rc = relayc_call(client, "add", items, 2, &reply);
  if (rc == RELAYC_OK) {
    relay_item second;
    rc = relayc_reply_status(reply, status);
    if (rc == RELAYC_OK) rc = relayc_reply_item(reply, 1, &second);
    if (rc == RELAYC_OK && second.size == 4) memcpy(sum, second.data, 4);
  }
  relayc_reply_free(reply);
  relayc_disconnect(client);
  return rc;
}
