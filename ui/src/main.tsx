import { StrictMode } from "react";
import { createRoot, hydrateRoot } from "react-dom/client";
import { App } from "./App";
import { createPage } from "./page";
import "./styles.css";

const page = createPage();
const container = document.getElementById("root");
if (container) {
  const app = (
    <StrictMode>
      <App store={page.store} actions={page.actions} />
    </StrictMode>
  );
  // The first screen written at build time shows the window shell's default state:
  // the shell's page adopts it; the preview draws its demo data in its place.
  if (page.mode === "shell" && container.firstElementChild) hydrateRoot(container, app);
  else createRoot(container).render(app);
}
