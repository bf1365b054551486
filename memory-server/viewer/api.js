// The viewer's requests. Reads are GETs with the session cookie; changes are POSTs that carry the
// session's CSRF token as well. Nothing here ever holds the API key.

let csrf = null;

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

async function answer(response) {
  let body = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  if (!response.ok) throw new ApiError(response.status, body?.error ?? `the service answered ${response.status}`);
  return body;
}

export function url(endpoint, params = {}) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null && v !== "") q.set(k, v);
  const s = q.toString();
  return `/viewer/api/${endpoint}${s ? "?" + s : ""}`;
}

export async function get(endpoint, params = {}) {
  const response = await fetch(url(endpoint, params), { credentials: "same-origin", headers: { Accept: "application/json" } });
  return answer(response);
}

export async function startSession() {
  const session = await get("session");
  csrf = session.csrf;
  return session;
}

export async function post(path, body) {
  const response = await fetch(path.startsWith("/") ? path : `/viewer/api/${path}`, {
    method: "POST",
    credentials: "same-origin",
    headers: { "Content-Type": "application/json", "X-CSRF-Token": csrf ?? "" },
    body: JSON.stringify(body ?? {}),
  });
  return answer(response);
}
