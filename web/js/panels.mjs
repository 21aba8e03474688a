// Panels filled from data: the project list.
import { formatArea, formatDate } from "./units.mjs";

export async function showProjects(list) {
  const response = await fetch(new URL("../data/projects.json", import.meta.url));
  if (!response.ok) throw new Error(`projects.json: HTTP ${response.status}`);
  const { projects } = await response.json();

  list.replaceChildren(...projects.map(({ name, rooms, area, updated }) => {
    const item = document.createElement("li");
    const title = document.createElement("span");
    title.textContent = name;
    const facts = document.createElement("small");
    facts.textContent = `${rooms} ${rooms === 1 ? "room" : "rooms"} · ${formatArea(area)} · ${formatDate(updated)}`;
    item.append(title, facts);
    return item;
  }));
  return projects.length;
}
