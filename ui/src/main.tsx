import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { createPage } from "./page";
import "./styles.css";

const page = createPage();
const container = document.getElementById("root");
if (container) {
  createRoot(container).render(
    <StrictMode>
      <App store={page.store} actions={page.actions} />
    </StrictMode>,
  );
}
