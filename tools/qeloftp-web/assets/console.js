// qeloftp console: the little the page does beyond plain HTML.  On the
// services view it refreshes each service's state every few seconds from
// the console's API.  Values are put in with textContent only, never as
// markup.
"use strict";

(function () {
  const kRefreshMilliseconds = 5000;

  function switchText(value) {
    return value ? "yes" : "no";
  }

  async function refreshService(row) {
    const service = row.dataset.service;
    const response = await fetch("/api/service?service=" + encodeURIComponent(service),
                                 { credentials: "same-origin", headers: { Accept: "application/json" } });
    if (!response.ok) {
      return;
    }
    const answer = await response.json();
    for (const field of ["enabled", "running"]) {
      const cell = row.querySelector("[data-field='" + field + "']");
      if (cell && typeof answer.result[field] === "boolean") {
        cell.textContent = switchText(answer.result[field]);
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
      setInterval(refreshServices, kRefreshMilliseconds);
    }
  });
})();
