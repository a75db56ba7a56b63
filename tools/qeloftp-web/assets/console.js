// qeloftp console: the little the page does beyond plain HTML.  On the
// services view it refreshes each service's state every few seconds from
// the console's API.  Values are put in with textContent only, never as
// markup.
"use strict";

(function () {
  const kRefreshMilliseconds = 5000;
  let timer = null;

  function switchText(value) {
    return value ? "yes" : "no";
  }

  // A state cell as a badge: its text and whether it is on.
  function showState(cell, value) {
    cell.textContent = "";
    const badge = document.createElement("span");
    badge.className = "badge " + (value ? "on" : "off");
    badge.textContent = switchText(value);
    cell.appendChild(badge);
  }

  // The session is gone (expired or logged out elsewhere): the states shown
  // are no longer refreshed, and the page says so instead of showing them
  // as if they were current.
  function sessionEnded() {
    clearInterval(timer);
    for (const cell of document.querySelectorAll("#services [data-field]")) {
      cell.textContent = "unknown";
    }
    if (!document.getElementById("session-ended")) {
      const message = document.createElement("p");
      message.id = "session-ended";
      message.className = "error";
      message.setAttribute("role", "alert");
      message.textContent = "Your session has ended, so the services' state is no longer shown. ";
      const link = document.createElement("a");
      link.href = "/login";
      link.textContent = "Log in again";
      message.appendChild(link);
      document.getElementById("main").prepend(message);
    }
  }

  async function refreshService(row) {
    const service = row.dataset.service;
    // Marked as the page's own refresh: it does not keep an idle session
    // alive.
    const response = await fetch("/api/service?service=" + encodeURIComponent(service),
                                 { credentials: "same-origin",
                                   headers: { Accept: "application/json", "X-Qeloftp-Refresh": "1" } });
    if (response.status === 401) {
      sessionEnded();
      return;
    }
    if (!response.ok) {
      return;
    }
    const answer = await response.json();
    for (const field of ["enabled", "running"]) {
      const cell = row.querySelector("[data-field='" + field + "']");
      if (cell && typeof answer.result[field] === "boolean") {
        showState(cell, answer.result[field]);
      }
    }
  }

  function refreshServices() {
    for (const row of document.querySelectorAll("#services tr[data-service]")) {
      refreshService(row).catch(function () {});
    }
  }

  document.addEventListener("DOMContentLoaded", function () {
    if (document.getElementById("services")) {
      timer = setInterval(refreshServices, kRefreshMilliseconds);
    }
  });
})();
