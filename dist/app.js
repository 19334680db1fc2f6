"use strict";

// The settings come later; for now the page asks the program for a command it does not have
// yet, which shows that calls reach the program and come back.
const message = document.getElementById("message");
shell.invoke("settings", {}).then(
  (value) => {
    message.textContent = "The program answered.";
    console.log("invoke answered: " + JSON.stringify(value));
  },
  (error) => {
    message.textContent = "The program answered: " + error;
    console.log("invoke rejected: " + error);
  },
);
