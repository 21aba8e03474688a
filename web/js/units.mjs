// Display formats shared by the panels and the status list.

export function formatMetres(value) {
  return `${value.toFixed(2)} m`;
}

export function formatArea(value) {
  return `${value.toFixed(2)} m²`;
}

export function formatDate(isoDate) {
  const [year, month, day] = isoDate.split("-").map(Number);
  return new Date(Date.UTC(year, month - 1, day)).toLocaleDateString("en-GB", {
    day: "numeric", month: "short", year: "numeric", timeZone: "UTC",
  });
}
