import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import MainView from "./views/MainView";
import "./index.css";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <MainView />
    </StrictMode>,
  );
}
